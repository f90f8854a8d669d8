# SPDX-License-Identifier: GPL-3.0-or-later
# Optimised builds are hardened as Debian builds its packages (dpkg-buildflags with
# hardening=+all): checked libc calls, stack protection, read-only relocations bound at start,
# position-independent executables. Debug builds stay plain for the debugger; sanitizer builds
# leave this out, since fortified calls hide faults from AddressSanitizer.
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

set(optimised "$<NOT:$<CONFIG:Debug>>")
add_compile_options(
  "$<${optimised}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>"
  "$<${optimised}:-fstack-protector-strong;-fstack-clash-protection>"
  "$<$<AND:${optimised},$<STREQUAL:${CMAKE_SYSTEM_PROCESSOR},x86_64>>:-fcf-protection>")
add_link_options("$<${optimised}:LINKER:-z,relro,-z,now>")
