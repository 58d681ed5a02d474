# The transport contract: one set of cases run against every back end. Each
# back end is its own program that starts its server once (radosgw takes
# about 20 s) and runs the cases in sequence against it.
list(APPEND WENDREL_WHOLE_PROGRAM_TESTS contract_fake_test contract_sftp_test contract_ftp_test contract_s3_test)
