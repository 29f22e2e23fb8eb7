# Shared by the scripts: root of the checkout and package installation.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

# Installs every package of a list (scripts/packages.txt unless another is
# given) that is not installed yet.
ensure_packages() {
  local list="${1:-$ROOT/scripts/packages.txt}"
  local wanted=() missing=()
  local pkg
  while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    wanted+=("$pkg")
  done < "$list"
  # One query for the list: one per package takes seconds on a busy machine.
  local -A installed=()
  while read -r pkg; do installed[$pkg]=1; done < <(dpkg-query -W -f='${Package} ${Status}\n' \
    "${wanted[@]}" 2>/dev/null | sed -n 's/ install ok installed$//p')
  for pkg in "${wanted[@]}"; do
    [[ -n "${installed[$pkg]:-}" ]] || missing+=("$pkg")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [[ $(id -u) -ne 0 ]] && sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# Configures (once) and builds one CMake preset.
build_preset() {
  local preset="$1"
  local dir="build"
  [[ "$preset" != release ]] && dir="build/$preset"
  [[ -f "$dir/build.ninja" ]] || cmake --preset "$preset"
  cmake --build --preset "$preset"
}

# Starts quorvane-server on a free loopback port: start_server LOG [options].
# Sets server_pid at once and port once it listens; shows the log and fails
# when it does not listen within a minute.
start_server() {
  local log="$1" i
  shift
  "$ROOT/build/bin/quorvane-server" --port 0 "$@" > /dev/null 2> "$log" &
  server_pid=$!
  port=""
  for i in $(seq 600); do
    port=$(sed -n 's/.*listening on [0-9.]*:\([0-9]*\).*/\1/p' "$log" | head -1)
    [[ -n "$port" ]] && return 0
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$log" >&2
  echo "the server did not start" >&2
  return 1
}

# Makes the zh_CN.UTF-8 locale available, under which Wine's ANSI code page
# is 936 as on a Chinese system: the system's own when it has one, else one
# compiled once into build/locale and named by LOCPATH (no root needed).
chinese_locale() {
  locale -a 2>/dev/null | grep -qix 'zh_CN.utf8' && return 0
  local dir="$ROOT/build/locale"
  if [[ ! -f "$dir/zh_CN.UTF-8/LC_CTYPE" ]]; then
    mkdir -p "$dir"
    # Status 1 only reports warnings about the sources.
    localedef -i zh_CN -f UTF-8 "$dir/zh_CN.UTF-8" || [[ $? == 1 ]]
  fi
  export LOCPATH="$dir"
}

# Shows 宋体 (and SimSun) in the installed WenQuanYi Micro Hei in the prefix
# WINEPREFIX names: Wine has neither.
wine_chinese_font() {
  local face
  for face in SimSun 宋体; do
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /d 'WenQuanYi Micro Hei' /f \
      > /dev/null 2>&1
  done
}

# Starts DIR/HostApp.exe (windows_test_child.exe under that name) as a running
# host program, its file in use: start_running_host DIR OUT. Sets host_pid;
# fails when it ends or has not said "ready" in OUT within two minutes.
start_running_host() {
  local dir="$1" out="$2" i
  (cd "$dir" && exec wine HostApp.exe sleep > "$out" 2> /dev/null) &
  host_pid=$!
  for i in $(seq 1200); do
    grep -q ready "$out" 2> /dev/null && return 0
    kill -0 "$host_pid" 2> /dev/null || return 1
    sleep 0.1
  done
  return 1
}
