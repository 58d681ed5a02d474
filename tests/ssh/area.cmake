# The SSH tests whose cases wait out the real 30 s handshake and 15 s connect limits.
list(APPEND WENDREL_SLOW_TESTS ssh_handshake_timeout_test)
list(APPEND WENDREL_SLOW_TESTS ssh_connect_timeout_test)
# Host-key checks from several sessions at once.
list(APPEND WENDREL_THREADED_TESTS ssh_host_key_check_test)
