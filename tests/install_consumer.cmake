# Installs the csrbf build tree into a fresh prefix, then configures, builds and runs the
# outside project in tests/consumer against that prefix only: its checks of the public
# interface (csrbf_consumer), then a mesh warped with landmarks (csrbf_landmarks).
#
# cmake -DBUILD_DIR=<csrbf build tree> -DCONSUMER_DIR=<tests/consumer> -DWORK_DIR=<scratch>
#       [-DCONFIG=<config>] [-DCXX_COMPILER=...] [-DC_COMPILER=...] -P install_consumer.cmake
foreach(var BUILD_DIR CONSUMER_DIR WORK_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "install_consumer: ${var} is not set")
  endif()
endforeach()
if(NOT CONFIG)
  set(CONFIG Release)
endif()

set(prefix ${WORK_DIR}/prefix)
set(consumer_build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(step name)
  message(STATUS "install_consumer: ${name}")
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "install_consumer: ${name} failed (${result})")
  endif()
endfunction()

step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config ${CONFIG})

set(compilers)
if(CXX_COMPILER)
  list(APPEND compilers -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
endif()
if(C_COMPILER)
  list(APPEND compilers -DCMAKE_C_COMPILER=${C_COMPILER})
endif()
# Only the fresh prefix is searched for csrbf: no package registry, no build tree.
step("configure" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${consumer_build}
  -DCMAKE_BUILD_TYPE=${CONFIG} -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF ${compilers})
step("build" ${CMAKE_COMMAND} --build ${consumer_build} --config ${CONFIG})

foreach(program csrbf_consumer csrbf_landmarks)
  find_program(path_${program} ${program} PATHS ${consumer_build} ${consumer_build}/${CONFIG}
    NO_DEFAULT_PATH)
  if(NOT path_${program})
    message(FATAL_ERROR "install_consumer: ${program} was not built")
  endif()
  step("run ${program}" ${path_${program}})
endforeach()
