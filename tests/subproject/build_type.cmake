# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# The parent's build type as a string, telling an empty type from none at all
# (a multi-config generator defines none): adding kelmar-utils must change
# neither.
macro(kelmar_parent_build_type out)
  if(DEFINED CMAKE_BUILD_TYPE)
    set(${out} "'${CMAKE_BUILD_TYPE}'")
  else()
    set(${out} "not defined")
  endif()
endmacro()
