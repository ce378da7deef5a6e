# What every cross build shares: a Debian cross compiler for `vandrel_triple`, the target's
# libraries only, and static executables so that qemu-user runs them without a target root.
# Each target's file sets CMAKE_SYSTEM_PROCESSOR, vandrel_triple and vandrel_qemu_cpu (qemu-user's
# name for the CPU), then includes this one. CTest runs the tests through qemu-user, named
# here since binfmt may not be registered (CI containers).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${vandrel_triple}-gcc) # GoogleTest's project enables C too
set(CMAKE_CXX_COMPILER ${vandrel_triple}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${vandrel_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
find_program(vandrel_qemu NAMES qemu-${vandrel_qemu_cpu}-static qemu-${vandrel_qemu_cpu} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${vandrel_qemu})
