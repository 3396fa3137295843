/* Writes the two HDF5 files of the long-name tests with the HDF5 C API:
 *   make-long-names ATTRIBUTES VARIABLES
 * ATTRIBUTES: int v(d = 3) with attributes named by 300 and 5000 bytes, on v
 * and on the file (netCDF hands such names back whole).
 * VARIABLES: int w...w(d...d = 3), both names 300 bytes (netCDF cuts them at
 * 256), w also with a 5000-byte attribute name.
 * No times are stored, so the same HDF5 library writes the same bytes. */
#include <hdf5.h>
#include <hdf5_hl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char* Repeat(char c, size_t n) {
    char* s = malloc(n + 1);
    if (s == NULL) exit(1); /* NOLINT(concurrency-mt-unsafe): one thread */
    memset(s, c, n);
    s[n] = '\0';
    return s;
}

static int Attribute(hid_t obj, char c, size_t len, int value) {
    char* name = Repeat(c, len);
    const hid_t space = H5Screate(H5S_SCALAR);
    const hid_t att = H5Acreate2(obj, name, H5T_NATIVE_INT, space, H5P_DEFAULT, H5P_DEFAULT);
    const int ok = att >= 0 && H5Awrite(att, H5T_NATIVE_INT, &value) >= 0;
    H5Aclose(att);
    H5Sclose(space);
    free(name);
    return ok;
}

/* A file with a dimension scale and a variable over it, both in creation
 * order as netCDF-4 files keep them. */
static int Write(const char* path, const char* dimName, const char* varName, int manyAtts) {
    const hid_t fcpl = H5Pcreate(H5P_FILE_CREATE);
    H5Pset_link_creation_order(fcpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
    H5Pset_attr_creation_order(fcpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
    H5Pset_obj_track_times(fcpl, 0);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_attr_creation_order(dcpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
    H5Pset_obj_track_times(dcpl, 0);
    const hid_t file = H5Fcreate(path, H5F_ACC_TRUNC, fcpl, H5P_DEFAULT);
    if (file < 0) return 0;
    const hsize_t n = 3;
    const hid_t space = H5Screate_simple(1, &n, NULL);
    const hid_t dim = H5Dcreate2(file, dimName, H5T_NATIVE_INT, space, H5P_DEFAULT, dcpl,
                                 H5P_DEFAULT);
    const hid_t var = H5Dcreate2(file, varName, H5T_NATIVE_INT, space, H5P_DEFAULT, dcpl,
                                 H5P_DEFAULT);
    const int values[3] = {1, 2, 3};
    int ok = dim >= 0 && var >= 0 && H5DSset_scale(dim, NULL) >= 0 &&
             H5DSattach_scale(var, dim, 0) >= 0 &&
             H5Dwrite(var, H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values) >= 0;
    if (manyAtts) {
        const hid_t root = H5Gopen2(file, "/", H5P_DEFAULT);
        ok = ok && Attribute(root, 'g', 300, 1) && Attribute(root, 'G', 5000, 2) &&
             Attribute(var, 'a', 300, 3);
        H5Gclose(root);
    }
    ok = ok && Attribute(var, 'A', 5000, 4);
    H5Dclose(var);
    H5Dclose(dim);
    H5Sclose(space);
    H5Pclose(dcpl);
    H5Pclose(fcpl);
    return H5Fclose(file) >= 0 && ok;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s ATTRIBUTES VARIABLES\n", argv[0]);
        return 2;
    }
    char* dimName = Repeat('d', 300);
    char* varName = Repeat('w', 300);
    const int ok = Write(argv[1], "d", "v", 1) && Write(argv[2], dimName, varName, 0);
    free(dimName);
    free(varName);
    if (!ok) fprintf(stderr, "%s: HDF5 refused\n", argv[0]);
    return ok ? 0 : 1;
}
