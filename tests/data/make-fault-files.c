/* Writes the two HDF5 files of the tests of the library's faults on valid
 * and damaged files, with the HDF5 C API:
 *   make-fault-files LONG_CHUNKED CLOSE_FAILS
 * LONG_CHUNKED: a deflated double variable named by 300 bytes (netCDF cuts
 * the name at 256) over 2 x 4194304, in chunks of 1 x 1048576 (a row of
 * chunks of 32 MiB, past netCDF's default cache), holding 1 ... 50 at the
 * start of its first row and HDF5's fill (0) elsewhere.
 * CLOSE_FAILS: int v(d = 3) and a global attribute of HDF5's time type,
 * which netCDF cannot read: the attribute inquiries fail, and nc_close then
 * fails halfway (NC_EINVAL), leaving the file's id registered.
 * No times are stored, so the same HDF5 library writes the same bytes. */
#include <hdf5.h>
#include <hdf5_hl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static hid_t NewFile(const char* path) {
    const hid_t fcpl = H5Pcreate(H5P_FILE_CREATE);
    H5Pset_link_creation_order(fcpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
    H5Pset_attr_creation_order(fcpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
    H5Pset_obj_track_times(fcpl, 0);
    const hid_t file = H5Fcreate(path, H5F_ACC_TRUNC, fcpl, H5P_DEFAULT);
    H5Pclose(fcpl);
    return file;
}

static hid_t NewDcpl(void) {
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_attr_creation_order(dcpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
    H5Pset_obj_track_times(dcpl, 0);
    return dcpl;
}

static int LongChunked(const char* path) {
    const hid_t file = NewFile(path);
    if (file < 0) return 0;
    char name[301];
    memset(name, 'w', 300);
    name[300] = '\0';
    const hsize_t dims[2] = {2, 4194304};
    const hsize_t chunks[2] = {1, 1048576};
    const hid_t dcpl = NewDcpl();
    H5Pset_chunk(dcpl, 2, chunks);
    H5Pset_deflate(dcpl, 9);
    const hid_t space = H5Screate_simple(2, dims, NULL);
    const hid_t var = H5Dcreate2(file, name, H5T_IEEE_F64LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    double values[50];
    for (int i = 0; i < 50; ++i) values[i] = i + 1;
    const hsize_t start[2] = {0, 0};
    const hsize_t count[2] = {1, 50};
    const hid_t memory = H5Screate_simple(2, count, NULL);
    int ok = var >= 0 && H5Sselect_hyperslab(space, H5S_SELECT_SET, start, NULL, count, NULL) >= 0 &&
             H5Dwrite(var, H5T_NATIVE_DOUBLE, memory, space, H5P_DEFAULT, values) >= 0;
    H5Sclose(memory);
    H5Dclose(var);
    H5Sclose(space);
    H5Pclose(dcpl);
    return H5Fclose(file) >= 0 && ok;
}

static int CloseFails(const char* path) {
    const hid_t file = NewFile(path);
    if (file < 0) return 0;
    const hid_t dcpl = NewDcpl();
    const hsize_t n = 3;
    const hid_t space = H5Screate_simple(1, &n, NULL);
    const hid_t dim = H5Dcreate2(file, "d", H5T_NATIVE_INT, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    const hid_t var = H5Dcreate2(file, "v", H5T_NATIVE_INT, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    const int values[3] = {1, 2, 3};
    int ok = dim >= 0 && var >= 0 && H5DSset_scale(dim, NULL) >= 0 &&
             H5DSattach_scale(var, dim, 0) >= 0 &&
             H5Dwrite(var, H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values) >= 0;
    const hid_t scalar = H5Screate(H5S_SCALAR);
    const hid_t att = H5Acreate2(file, "when", H5T_UNIX_D32LE, scalar, H5P_DEFAULT, H5P_DEFAULT);
    const int when = 0;
    ok = ok && att >= 0 && H5Awrite(att, H5T_UNIX_D32LE, &when) >= 0;
    H5Aclose(att);
    H5Sclose(scalar);
    H5Dclose(var);
    H5Dclose(dim);
    H5Sclose(space);
    H5Pclose(dcpl);
    return H5Fclose(file) >= 0 && ok;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s LONG_CHUNKED CLOSE_FAILS\n", argv[0]);
        return 2;
    }
    const int ok = LongChunked(argv[1]) && CloseFails(argv[2]);
    if (!ok) fprintf(stderr, "%s: HDF5 refused\n", argv[0]);
    return ok ? 0 : 1;
}
