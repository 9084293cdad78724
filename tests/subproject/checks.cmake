# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# What a parent must see after adding kelmar-utils: the library under its
# package name, and nothing of ours that only our own developers want.
if(NOT TARGET kelmar_utils::kelmar_utils)
  message(FATAL_ERROR "kelmar_utils::kelmar_utils is not defined")
endif()
foreach(target kelmar_tests kelmar_internal_tests kelmar_fault_tests kelmar_child_writes_tests
               kelmar-run run_ls gtest gtest_main)
  if(TARGET ${target})
    message(FATAL_ERROR "a subproject build defines ${target}")
  endif()
endforeach()
kelmar_parent_build_type(kelmar_build_type_after)
if(NOT kelmar_build_type_after STREQUAL KELMAR_PARENT_BUILD_TYPE)
  message(FATAL_ERROR "the build type was ${KELMAR_PARENT_BUILD_TYPE}, "
          "became ${kelmar_build_type_after}")
endif()

add_executable(parent ${CMAKE_CURRENT_LIST_DIR}/parent.c)
target_link_libraries(parent PRIVATE kelmar_utils::kelmar_utils)
install(TARGETS parent RUNTIME DESTINATION bin)
