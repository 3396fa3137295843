# Toolchain for the real i386 build (Morvane32) on an x86-64 Debian host:
# the multilib compilers with -m32, the i386 multiarch directories, and the
# i386 netCDF runtime library (the i386 -dev package cannot be installed next
# to the amd64 one, so the library is named by its full path).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# SSE2 arithmetic, rounded as in the 64-bit build (x87 keeps excess precision).
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(FIND_LIBRARY_USE_LIB64_PATHS OFF)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
set(NETCDF_LIBRARY /usr/lib/i386-linux-gnu/libnetcdf.so.19 CACHE FILEPATH "i386 netCDF library")
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
# The same for the serial HDF5 that the i386 netCDF links (morvane-nccopy);
# zlib's i386 -dev package installs beside the amd64 one and is found as usual.
set(HDF5_LIBRARY /usr/lib/i386-linux-gnu/libhdf5_serial.so.103 CACHE FILEPATH "i386 HDF5 library")
