# Shared part of the cross toolchain files: Debian's cross g++ for the triplet
# CROSS_TRIPLET and the target's libraries from Debian's multiarch
# (tools/install_deps.sh cross). ctest runs the programs under CROSS_QEMU
# (qemu-user); the guest's loader and libraries are the multiarch ones
# (libc6:arm64 ...): the cross compiler's older libc hangs in fork under qemu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_LIBRARY_ARCHITECTURE ${CROSS_TRIPLET})
set(CMAKE_C_COMPILER ${CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CROSS_TRIPLET}-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CROSS_QEMU})
# The target's pkg-config modules (libsndfile), not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
