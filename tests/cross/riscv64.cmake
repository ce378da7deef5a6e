# Cross build for riscv64 (riscv64-linux-gnu).
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(vandrel_triple riscv64-linux-gnu)
set(vandrel_qemu_cpu riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/static-linux.cmake)
