// The check of a small folder with and without its digest cache, and a
// cache poisoned to say the opposite of the truth: what both the cases any
// system has and those of POSIX file systems run on.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "common/md5.h"
#include "platform/file_identity.h"
#include "platform/file_system.h"
#include "support/past_changes.h"
#include "support/temp_dir.h"
#include "upgrade/check/digest_cache.h"
#include "upgrade/run/quorvane_upgrade.h"

namespace qv::digest_cache_check {

inline const char* const kNames[] = {"a.dll", "sub/b.dll", "c.dll"};

inline std::string Md5Of(const std::string& text) {
  TMD5Context c;
  MD5Init(c);
  MD5Update(c, text.data(), static_cast<uint32_t>(text.size()));
  return MD5Final(c);
}

// a.dll and sub/b.dll are current, c.dll differs in content only.
inline const std::string kManifest = "0|1\r\na.dll|5|" + Md5Of("hello") + "|32\r\nsub\\b.dll|5|" +
                                     Md5Of("world") + "|32\r\nc.dll|5|" + Md5Of("fresh") +
                                     "|32\r\n";

inline std::vector<std::string> Pending(const std::string& folder, bool cache,
                                        IFileSystem* fs = &RealFileSystem()) {
  TQuorvaneUpgrade u("127.0.0.1", 9000, folder);
  u.DigestCacheEnabled = cache;
  u.FileSystem = fs;
  u.ParseManifest(kManifest);
  std::vector<std::string> names;
  for (const TPendingFile& f : u.PendingFiles) names.push_back(f.Path.substr(folder.size()));
  return names;
}

inline std::filesystem::file_time_type ModifiedOf(const std::string& path) {
  return std::filesystem::last_write_time(test::FsPath(path));
}

inline void SetModified(const std::string& path, std::filesystem::file_time_type when) {
  std::filesystem::last_write_time(test::FsPath(path), when);
}

using test::WaitUntilPastChanges;

// Rewrites the cache so that each entry says the opposite of the truth: any
// entry the check wrongly believes shows in its pending list.
inline void PoisonCache(const std::string& folder) {
  const std::string file = folder + kDigestCacheFileName;
  const DigestCache genuine = LoadDigestCache(file);
  ASSERT_EQ(genuine.Size(), 3u);
  DigestCache poisoned;
  for (const char* name : kNames) {
    const auto id = LStatIdentity(folder + name);
    const DigestCacheEntry* e = genuine.Lookup(name, *id);
    ASSERT_NE(e, nullptr) << name;
    DigestCacheEntry lie = *e;
    const bool current = std::string(name) != "c.dll";
    ASSERT_TRUE(lie.SetDigest(DigestKind::Md5, current ? Md5Of("other") : Md5Of("fresh")));
    poisoned.Put(name, lie);
  }
  ASSERT_TRUE(SaveDigestCache(RealFileSystem(), file, poisoned));
}

struct CacheCase {
  const char* name;
  std::function<void(const std::string& folder)> change;
  std::vector<std::string> mustRead;  // files whose entry must not be believed
};
inline void PrintTo(const CacheCase& c, std::ostream* os) { *os << c.name; }

class DigestCacheCheckTest : public ::testing::TestWithParam<CacheCase> {};

inline const std::vector<std::string> kAll = {"a.dll", "sub/b.dll", "c.dll"};

}  // namespace qv::digest_cache_check
