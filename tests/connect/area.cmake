# The jump-host handshake limit case waits out the real 30 s.
list(APPEND WENDREL_SLOW_TESTS connect_jump_timeout_test)
# The reconnecting wrapper and the jump tunnel's forwarding thread.
list(APPEND WENDREL_THREADED_TESTS connect_reconnect_peer_test connect_reconnect_rule_test
  connect_jump_connect_test connect_jump_tunnel_test)
