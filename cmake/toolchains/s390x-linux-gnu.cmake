# Cross build for s390x Linux with Debian's s390x-linux-gnu g++ and the s390x libraries of
# Debian's multiarch (tools/install_deps.sh cross). ctest runs the programs
# under qemu-s390x (qemu-user); the guest's loader and libraries come from the cross
# compiler's folder and the multiarch folders.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_LIBRARY_ARCHITECTURE s390x-linux-gnu)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L /usr/s390x-linux-gnu)
# The target's pkg-config modules (libsndfile), not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/s390x-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
