# cmake -DBUILD=<build dir> -DWORK=<scratch dir> -DCXX=<compiler> [-DLINK_FLAGS=...] -P check_install.cmake:
# installs the development component into a fresh prefix, builds the consumer
# program against it with find_package(bandlvl) and with pkg-config
# (bandlvl.pc), and runs both.
cmake_minimum_required(VERSION 3.21)
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
set(consumer ${CMAKE_CURRENT_LIST_DIR}/consumer)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command}\nfailed (${status}):\n${out}")
  endif()
  message(STATUS "${out}")
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} --component development)
foreach(unwanted bin/bandlvl bin/bandlvl-corpus)
  if(EXISTS ${prefix}/${unwanted})
    message(FATAL_ERROR "the development component installs ${unwanted}")
  endif()
endforeach()
file(MAKE_DIRECTORY ${WORK}/pair)

# find_package(bandlvl)
run(${CMAKE_COMMAND} -S ${consumer} -B ${WORK}/cmake_build -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Release "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK}/cmake_build)
run(${WORK}/cmake_build/consumer ${WORK}/pair)

# pkg-config --cflags --libs bandlvl
file(GLOB_RECURSE pc_files ${prefix}/*/bandlvl.pc)
list(LENGTH pc_files found)
if(NOT found EQUAL 1)
  message(FATAL_ERROR "no single bandlvl.pc under ${prefix}: ${pc_files}")
endif()
get_filename_component(pc_dir ${pc_files} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
execute_process(COMMAND pkg-config --cflags --libs bandlvl RESULT_VARIABLE status
                OUTPUT_VARIABLE flags ERROR_VARIABLE why OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pkg-config --cflags --libs bandlvl failed: ${why}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${CXX} -std=c++20 ${consumer}/consumer.cpp -o ${WORK}/pc_consumer ${flags} ${LINK_FLAGS})
run(${WORK}/pc_consumer ${WORK}/pair)
