# The S3 back end speaks HTTP through libcurl and reads the S3 XML with pugixml.
find_package(CURL REQUIRED)
find_package(pugixml CONFIG REQUIRED)
target_link_libraries(wendrel-core PUBLIC CURL::libcurl pugixml::pugixml)
