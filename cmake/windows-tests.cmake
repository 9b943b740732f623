# Fixtures of the Windows tests that only the Linux side can make: wine
# cannot create symbolic links, so the tree with a folder link is built by a
# setup test that runs natively, before the test binary that walks it.
set(link_tree ${CMAKE_BINARY_DIR}/fixtures/link-tree)
add_test(NAME windows_link_tree_fixture
         COMMAND sh -c "rm -rf '${link_tree}' && mkdir -p '${link_tree}/real/sub' '${link_tree}/outside' && echo a > '${link_tree}/real/sub/a.log' && echo b > '${link_tree}/outside/b.log' && ln -s ../outside '${link_tree}/real/link'")
set_tests_properties(windows_link_tree_fixture PROPERTIES FIXTURES_SETUP link_tree)
add_test(NAME windows_link_tree_cleanup COMMAND rm -rf ${link_tree})
set_tests_properties(windows_link_tree_cleanup PROPERTIES FIXTURES_CLEANUP link_tree)
# The tree's path as wine shows it: drive Z: is the Linux root.
string(REPLACE "/" "\\" link_tree_windows "Z:${link_tree}")
if(TARGET th_scanner_tests)
  set_tests_properties(th_scanner_tests PROPERTIES FIXTURES_REQUIRED link_tree
                       ENVIRONMENT "TIDYHAWK_LINK_TREE=${link_tree_windows}")
endif()
if(TARGET th_usage_tests)
  set_tests_properties(th_usage_tests PROPERTIES FIXTURES_REQUIRED link_tree
                       ENVIRONMENT "TIDYHAWK_LINK_TREE=${link_tree_windows}")
endif()

# The same for outright deletion: a folder whose link leads outside it.
set(remove_tree ${CMAKE_BINARY_DIR}/fixtures/remove-tree)
add_test(NAME windows_remove_tree_fixture
         COMMAND sh -c "rm -rf '${remove_tree}' && mkdir -p '${remove_tree}/victim/sub' '${remove_tree}/outside' && echo a > '${remove_tree}/victim/sub/a.log' && echo keep > '${remove_tree}/outside/keep.txt' && ln -s ../outside '${remove_tree}/victim/link' && ln -s ../outside/keep.txt '${remove_tree}/victim/file-link'")
set_tests_properties(windows_remove_tree_fixture PROPERTIES FIXTURES_SETUP remove_tree)
add_test(NAME windows_remove_tree_cleanup COMMAND rm -rf ${remove_tree})
set_tests_properties(windows_remove_tree_cleanup PROPERTIES FIXTURES_CLEANUP remove_tree)
string(REPLACE "/" "\\" remove_tree_windows "Z:${remove_tree}")
if(TARGET th_cleaner_tests)
  set_tests_properties(th_cleaner_tests PROPERTIES FIXTURES_REQUIRED remove_tree
                       ENVIRONMENT "TIDYHAWK_REMOVE_TREE=${remove_tree_windows}")
endif()

# The loopback HTTPS server of the update check, started natively (see
# cmake/https-fixture.sh); the test trusts its authority in its own prefix.
set(https_dir ${CMAKE_BINARY_DIR}/fixtures/https)
add_test(NAME windows_https_server_fixture
         COMMAND ${PROJECT_SOURCE_DIR}/cmake/https-fixture.sh start ${https_dir})
set_tests_properties(windows_https_server_fixture PROPERTIES FIXTURES_SETUP https_server)
add_test(NAME windows_https_server_cleanup
         COMMAND ${PROJECT_SOURCE_DIR}/cmake/https-fixture.sh stop ${https_dir})
set_tests_properties(windows_https_server_cleanup PROPERTIES FIXTURES_CLEANUP https_server)
string(REPLACE "/" "\\" https_dir_windows "Z:${https_dir}")
if(TARGET th_updater_tests)
  target_link_libraries(th_updater_tests PRIVATE crypt32)
  set_tests_properties(th_updater_tests PROPERTIES FIXTURES_REQUIRED https_server
                       ENVIRONMENT "TIDYHAWK_HTTPS_SERVER=${https_dir_windows}")
endif()

# The Recycle Bin tests once more in a process whose bin cannot take anything
# (see TrashWindowsNoBin): nothing may be deleted for good instead.
if(TARGET th_trash_tests)
  add_test(NAME th_trash_tests_no_bin
           COMMAND th_trash_tests --gtest_brief=1 --gtest_filter=TrashWindowsNoBin.*)
  set_tests_properties(th_trash_tests_no_bin PROPERTIES LABELS trash ENVIRONMENT "TIDYHAWK_TRASH_UNAVAILABLE=1")
endif()

# The resources of tidyhawk.exe, read with binutils and icoutils.
if(TARGET tidyhawk)
  add_test(NAME windows_resources COMMAND ${PROJECT_SOURCE_DIR}/cmake/check-resources.sh $<TARGET_FILE:tidyhawk>)
  set_tests_properties(windows_resources PROPERTIES LABELS app)
endif()
