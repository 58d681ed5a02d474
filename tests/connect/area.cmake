# The jump-host handshake limit case waits out the real 30 s.
list(APPEND WENDREL_SLOW_TESTS connect_jump_timeout_test)
