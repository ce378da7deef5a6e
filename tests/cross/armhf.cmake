# Cross build for armhf (arm-linux-gnueabihf).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(vandrel_triple arm-linux-gnueabihf)
set(vandrel_qemu_cpu arm)
include(${CMAKE_CURRENT_LIST_DIR}/static-linux.cmake)
