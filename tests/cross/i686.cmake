# Cross build for i686 (i686-linux-gnu).
# The project adds -msse2 -mfpmath=sse itself for 32-bit x86.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(vandrel_triple i686-linux-gnu)
set(vandrel_qemu_cpu i386)
include(${CMAKE_CURRENT_LIST_DIR}/static-linux.cmake)
