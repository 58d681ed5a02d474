# Writes a GResource description of every file under SRC_DIR (prefix /web)
# and compiles it into a C source the program links.
file(GLOB_RECURSE files RELATIVE "${SRC_DIR}" "${SRC_DIR}/*")
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/web\">\n")
foreach(f IN LISTS files)
  if(f MATCHES "\\.(html|js|css|svg|json|txt|md)$")
    string(APPEND xml "    <file compressed=\"true\">${f}</file>\n")
  else()
    string(APPEND xml "    <file>${f}</file>\n")
  endif()
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
file(WRITE "${OUT_DIR}/web_resources.xml" "${xml}")
execute_process(
  COMMAND "${COMPILER}" --sourcedir=${SRC_DIR} --generate-source --c-name=wendrel_web
    --target=${OUT_DIR}/web_resources.c ${OUT_DIR}/web_resources.xml
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "glib-compile-resources failed")
endif()
