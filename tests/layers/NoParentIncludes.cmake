# Fails on any #include that climbs out of a folder by "..": a quoted include is looked for
# beside the including file first, so "../platform/core/Settings.h" from app/ would reach an
# internal header that the include folders keep out of reach.
# Run with: cmake -DSOURCE_DIR=top -P NoParentIncludes.cmake
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/app/*.cpp ${SOURCE_DIR}/app/*.h ${SOURCE_DIR}/capture/*.cpp
     ${SOURCE_DIR}/capture/*.h ${SOURCE_DIR}/PropertyBag.* ${SOURCE_DIR}/platform/*.cpp
     ${SOURCE_DIR}/platform/*.h ${SOURCE_DIR}/tests/*.cpp ${SOURCE_DIR}/tests/*.h
     ${SOURCE_DIR}/bench/*.cpp ${SOURCE_DIR}/fuzz/*.cpp ${SOURCE_DIR}/examples/*.cpp)
set(failures)
foreach(source IN LISTS sources)
  file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*\\.\\./")
  foreach(line IN LISTS lines)
    list(APPEND failures "${source}: ${line}")
  endforeach()
endforeach()
list(LENGTH sources count)
if(count LESS 50)
  message(FATAL_ERROR "found only ${count} sources under ${SOURCE_DIR}")
endif()
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "includes that leave their folder by \"..\":\n${text}")
endif()
message(STATUS "${count} sources, none includes by \"..\"")
