# Cross build for s390x (s390x-linux-gnu).
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(vandrel_triple s390x-linux-gnu)
set(vandrel_qemu_cpu s390x)
include(${CMAKE_CURRENT_LIST_DIR}/static-linux.cmake)
