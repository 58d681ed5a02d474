# The SSH tests whose cases wait out the real 30 s handshake and 15 s connect limits.
list(APPEND WENDREL_SLOW_TESTS ssh_handshake_timeout_test)
list(APPEND WENDREL_SLOW_TESTS ssh_connect_timeout_test)
