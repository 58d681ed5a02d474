# The drag-out commands: the drag cache against a real sshd and the drag's
# one-shot answer (the application's back end, no window needed).
include("${CMAKE_SOURCE_DIR}/app/src/library.cmake")
set(WENDREL_TEST_LIBS_dragout wendrel-app)
list(APPEND WENDREL_THREADED_TESTS dragout_drag_out_test)
