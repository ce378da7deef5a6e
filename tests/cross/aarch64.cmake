# Cross build for aarch64 (aarch64-linux-gnu).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(vandrel_triple aarch64-linux-gnu)
set(vandrel_qemu_cpu aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/static-linux.cmake)
