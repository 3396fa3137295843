/*
 * Decides from an input's metadata, never its data, whether the whole command belongs to nccopy.
 * GoesToNccopy settles the format questions first and leaves the rest to Supported, which walks
 * the group tree depth first and stops at the first thing it cannot carry over. IsCdf5 reads raw
 * bytes instead, so it works without a netCDF id.
 */
#include "Delegate.h"

#include "Netcdf.h"

#include <hdf5.h>
#include <netcdf_filter.h>

#include <cstdio>
#include <cstring>

namespace mvcopy {
namespace {

// Filters and settings that nccopy carries over and this copy does not,
// and dimensions too long for this width's size_t (the 64-bit nccopy
// copies them).
bool Supported(int grp) {
    for (int d : DimIds(grp)) {
        std::size_t len = 0;
        const int status = nc_inq_dimlen(grp, d, &len);
        // Tested before Nc, which would turn this status into a CopyError instead of a delegation.
        if (status == NC_EDIMSIZE) return false;
        Nc(status, "nc_inq_dimlen");
    }
    for (int v : VarIds(grp)) {
        std::size_t n = 0;
        // A failed inquiry counts as no filters here; once n is known to be positive, the second
        // call must succeed.
        if (nc_inq_var_filter_ids(grp, v, &n, nullptr) == NC_NOERR && n > 0) {
            std::vector<unsigned> fids(n);
            Nc(nc_inq_var_filter_ids(grp, v, &n, fids.data()), "nc_inq_var_filter_ids");
            for (unsigned f : fids) {
                if (f != H5Z_FILTER_DEFLATE && f != H5Z_FILTER_SHUFFLE &&
                    f != H5Z_FILTER_FLETCHER32) {
                    return false;
                }
            }
        }
        int quantize = NC_NOQUANTIZE;
        if (nc_inq_var_quantize(grp, v, &quantize, nullptr) == NC_NOERR &&
            quantize != NC_NOQUANTIZE) {
            return false;
        }
    }
    for (int g : GroupIds(grp)) {
        if (!Supported(g)) return false;
    }
    return true;
}

}  // namespace

bool IsCdf5(const std::string& path) {
    char magic[4] = {0, 0, 0, 0};
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    const std::size_t got = std::fread(magic, 1, sizeof magic, f);
    std::fclose(f);
    // A file shorter than four bytes is no match, just like one that cannot be opened.
    return got == sizeof magic && std::memcmp(magic, "CDF\5", 4) == 0;
}

bool GoesToNccopy(int ncid, int level) {
    int formatx = 0;
    int mode = 0;
    int format = 0;
    Nc(nc_inq_format_extended(ncid, &formatx, &mode), "nc_inq_format_extended");
    Nc(nc_inq_format(ncid, &format), "nc_inq_format");
    if (formatx != NC_FORMATX_NC3 && formatx != NC_FORMATX_NC_HDF5) return true;
    if (format == NC_FORMAT_CDF5) return true;
    if (level == 0 && (format == NC_FORMAT_CLASSIC || format == NC_FORMAT_64BIT_OFFSET)) {
        return true;
    }
    return !Supported(ncid);
}

}  // namespace mvcopy
