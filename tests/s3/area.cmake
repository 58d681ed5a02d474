# The radosgw suite shares one slow server (about 20 s to start), so it runs
# as one process with its cases in sequence.
list(APPEND WENDREL_WHOLE_PROGRAM_TESTS s3_radosgw_test)
