# The SSH tests: the handshake time-out case waits out the real 30 s limit.
list(APPEND WENDREL_SLOW_TESTS ssh_handshake_timeout_test)
