# The stall case waits out a real (shortened) time-out.
list(APPEND WENDREL_SLOW_TESTS sftp_stall_test)
