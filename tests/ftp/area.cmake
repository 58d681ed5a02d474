# The real-server suite starts vsftpd, proftpd and pure-ftpd once and runs its
# cases in sequence against them.
list(APPEND WENDREL_WHOLE_PROGRAM_TESTS ftp_real_servers_test)
