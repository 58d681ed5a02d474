# The desktop application's back end (no window needed).
include("${CMAKE_SOURCE_DIR}/app/src/library.cmake")
set(WENDREL_TEST_LIBS_app wendrel-app)
# The suites of the parts with threads: sessions and keep-alive, the task
# pool and dispatcher, the failure reporter, single instance, the watchers.
list(APPEND WENDREL_THREADED_TESTS app_sessions_test app_dispatcher_test app_failure_test
  app_single_instance_test app_local_watch_test app_setup_test app_browse_commands_test app_app_commands_test
  app_local_files_test)
