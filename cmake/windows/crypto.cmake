# libgcrypt behind upgrade/crypto/ (the windows preset chooses it): Debian
# has neither libsodium nor OpenSSL for mingw-w64.

# libgcrypt is linked as a DLL (LGPL: it stays replaceable), and it loads
# libgpg-error's: every .exe that reaches upgrade/crypto/ finds both beside
# it in bin/.
set(QV_GCRYPT_DLLS)
foreach(dll libgcrypt-20.dll libgpg-error-0.dll)
  string(MAKE_C_IDENTIFIER "QV_DLL_${dll}" variable)
  find_file(${variable} ${dll} PATHS ${CMAKE_FIND_ROOT_PATH} PATH_SUFFIXES bin
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  add_custom_command(OUTPUT ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${dll}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${${variable}} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${dll}
    DEPENDS ${${variable}})
  list(APPEND QV_GCRYPT_DLLS ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${dll})
endforeach()
add_custom_target(qv_gcrypt_dlls ALL DEPENDS ${QV_GCRYPT_DLLS})
add_dependencies(qv_upgrade_crypto qv_gcrypt_dlls)

if(QV_BUILD_TESTS)
  qv_windows_test(windows_crypto_test tests/crypto_test.cpp)
  target_link_libraries(windows_crypto_test PRIVATE qv_upgrade_crypto)
endif()
