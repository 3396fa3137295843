// netCDF's calls as the library makes them. Each wrapper has the name and
// the parameters of netCDF's own function, lives in namespace Morvane and
// takes the process-wide netCDF lock (`NetcdfLock()`) for exactly that call,
// after turning HDF5's automatic error printing off on the calling thread if
// this thread has not done so yet. An unqualified call inside namespace
// Morvane finds the wrapper before the global function, so call sites read
// as plain netCDF. The test netcdf.direct_calls fails when an object of the
// library other than Netcdf.cpp's refers to a netCDF or HDF5 symbol itself:
// a netCDF function the library starts to use is one more line below.
#pragma once

#include <Morvane/NcConverter.h>

#include <netcdf.h>
#include <netcdf_filter.h>
#include <netcdf_mem.h>
#if defined(MORVANE_MPI) && MORVANE_MPI == 1
#include <netcdf_par.h>
#endif

#include <cstddef>

namespace Morvane {

// X(return type, name, parameters, arguments): the functions netCDF exports,
// with its own parameter names.
#define MORVANE_NETCDF_CALLS(X)                                                                    \
    X(const char*, nc_strerror, (int ncerr), (ncerr))                                              \
    X(int, nc_create, (const char* path, int cmode, int* ncidp), (path, cmode, ncidp))             \
    X(int, nc_open, (const char* path, int mode, int* ncidp), (path, mode, ncidp))                 \
    X(int, nc_close, (int ncid), (ncid))                                                           \
    X(int, nc_enddef, (int ncid), (ncid))                                                          \
    X(int, nc_sync, (int ncid), (ncid))                                                            \
    X(int, nc_redef, (int ncid), (ncid))                                                           \
    X(int, nc_def_grp, (int parent_ncid, const char* name, int* new_ncid),                         \
      (parent_ncid, name, new_ncid))                                                               \
    X(int, nc_inq_grps, (int ncid, int* numgrps, int* ncids), (ncid, numgrps, ncids))              \
    X(int, nc_inq_grp_ncid, (int ncid, const char* grp_name, int* grp_ncid),                       \
      (ncid, grp_name, grp_ncid))                                                                  \
    X(int, nc_inq_grp_parent, (int ncid, int* parent_ncid), (ncid, parent_ncid))                   \
    X(int, nc_inq_grpname, (int ncid, char* name), (ncid, name))                                   \
    X(int, nc_inq_grpname_full, (int ncid, size_t* lenp, char* full_name),                         \
      (ncid, lenp, full_name))                                                                     \
    X(int, nc_inq_dim, (int ncid, int dimid, char* name, size_t* lenp), (ncid, dimid, name, lenp)) \
    X(int, nc_inq_dimids, (int ncid, int* ndims, int* dimids, int include_parents),                \
      (ncid, ndims, dimids, include_parents))                                                      \
    X(int, nc_inq_unlimdims, (int ncid, int* nunlimdimsp, int* unlimdimidsp),                      \
      (ncid, nunlimdimsp, unlimdimidsp))                                                           \
    X(int, nc_inq_format, (int ncid, int* formatp), (ncid, formatp))                               \
    X(int, nc_inq_ndims, (int ncid, int* ndimsp), (ncid, ndimsp))                                  \
    X(int, nc_inq_nvars, (int ncid, int* nvarsp), (ncid, nvarsp))                                  \
    X(int, nc_inq_natts, (int ncid, int* nattsp), (ncid, nattsp))                                  \
    X(int, nc_inq_type, (int ncid, nc_type xtype, char* name, size_t* size),                       \
      (ncid, xtype, name, size))                                                                   \
    X(int, nc_def_dim, (int ncid, const char* name, size_t len, int* idp), (ncid, name, len, idp)) \
    X(int, nc_inq_dimid, (int ncid, const char* name, int* idp), (ncid, name, idp))                \
    X(int, nc_inq_dimname, (int ncid, int dimid, char* name), (ncid, dimid, name))                 \
    X(int, nc_inq_dimlen, (int ncid, int dimid, size_t* lenp), (ncid, dimid, lenp))                \
    X(int, nc_def_var,                                                                             \
      (int ncid, const char* name, nc_type xtype, int ndims, const int* dimidsp, int* varidp),     \
      (ncid, name, xtype, ndims, dimidsp, varidp))                                                 \
    X(int, nc_def_var_deflate, (int ncid, int varid, int shuffle, int deflate, int deflate_level), \
      (ncid, varid, shuffle, deflate, deflate_level))                                              \
    X(int, nc_def_var_chunking, (int ncid, int varid, int storage, const size_t* chunksizesp),     \
      (ncid, varid, storage, chunksizesp))                                                         \
    X(int, nc_inq_var,                                                                             \
      (int ncid, int varid, char* name, nc_type* xtypep, int* ndimsp, int* dimidsp, int* nattsp),  \
      (ncid, varid, name, xtypep, ndimsp, dimidsp, nattsp))                                        \
    X(int, nc_inq_varid, (int ncid, const char* name, int* varidp), (ncid, name, varidp))          \
    X(int, nc_inq_varname, (int ncid, int varid, char* name), (ncid, varid, name))                 \
    X(int, nc_inq_vartype, (int ncid, int varid, nc_type* xtypep), (ncid, varid, xtypep))          \
    X(int, nc_inq_varndims, (int ncid, int varid, int* ndimsp), (ncid, varid, ndimsp))             \
    X(int, nc_inq_vardimid, (int ncid, int varid, int* dimidsp), (ncid, varid, dimidsp))           \
    X(int, nc_inq_varnatts, (int ncid, int varid, int* nattsp), (ncid, varid, nattsp))             \
    X(int, nc_inq_var_deflate,                                                                     \
      (int ncid, int varid, int* shufflep, int* deflatep, int* deflate_levelp),                    \
      (ncid, varid, shufflep, deflatep, deflate_levelp))                                           \
    X(int, nc_inq_var_chunking, (int ncid, int varid, int* storagep, size_t* chunksizesp),         \
      (ncid, varid, storagep, chunksizesp))                                                        \
    X(int, nc_get_var_chunk_cache,                                                                 \
      (int ncid, int varid, size_t* sizep, size_t* nelemsp, float* preemptionp),                   \
      (ncid, varid, sizep, nelemsp, preemptionp))                                                  \
    X(int, nc_set_var_chunk_cache,                                                                 \
      (int ncid, int varid, size_t size, size_t nelems, float preemption),                         \
      (ncid, varid, size, nelems, preemption))                                                     \
    X(int, nc_inq_att, (int ncid, int varid, const char* name, nc_type* xtypep, size_t* lenp),     \
      (ncid, varid, name, xtypep, lenp))                                                           \
    X(int, nc_inq_attid, (int ncid, int varid, const char* name, int* idp),                        \
      (ncid, varid, name, idp))                                                                    \
    X(int, nc_inq_attname, (int ncid, int varid, int attnum, char* name),                          \
      (ncid, varid, attnum, name))                                                                 \
    X(int, nc_inq_atttype, (int ncid, int varid, const char* name, nc_type* xtypep),               \
      (ncid, varid, name, xtypep))                                                                 \
    X(int, nc_inq_attlen, (int ncid, int varid, const char* name, size_t* lenp),                   \
      (ncid, varid, name, lenp))                                                                   \
    X(int, nc_get_att_text, (int ncid, int varid, const char* name, char* value),                  \
      (ncid, varid, name, value))                                                                  \
    X(int, nc_get_att_string, (int ncid, int varid, const char* name, char** value),               \
      (ncid, varid, name, value))                                                                  \
    X(int, nc_put_att_text, (int ncid, int varid, const char* name, size_t len, const char* op),   \
      (ncid, varid, name, len, op))                                                                \
    X(int, nc_put_att_string,                                                                      \
      (int ncid, int varid, const char* name, size_t len, const char** op),                        \
      (ncid, varid, name, len, op))                                                                \
    X(int, nc_get_vara_text,                                                                       \
      (int ncid, int varid, const size_t* startp, const size_t* countp, char* ip),                 \
      (ncid, varid, startp, countp, ip))                                                           \
    X(int, nc_get_vara_string,                                                                     \
      (int ncid, int varid, const size_t* startp, const size_t* countp, char** ip),                \
      (ncid, varid, startp, countp, ip))                                                           \
    X(int, nc_put_vara_text,                                                                       \
      (int ncid, int varid, const size_t* startp, const size_t* countp, const char* op),           \
      (ncid, varid, startp, countp, op))                                                           \
    X(int, nc_put_vara_string,                                                                     \
      (int ncid, int varid, const size_t* startp, const size_t* countp, const char** op),          \
      (ncid, varid, startp, countp, op))                                                           \
    X(int, nc_free_string, (size_t len, char** data), (len, data))                                 \
    X(int, nc_def_var_quantize, (int ncid, int varid, int quantize_mode, int nsd),                 \
      (ncid, varid, quantize_mode, nsd))                                                           \
    X(int, nc_inq_var_quantize, (int ncid, int varid, int* quantize_modep, int* nsdp),             \
      (ncid, varid, quantize_modep, nsdp))                                                         \
    X(int, nc_def_var_szip, (int ncid, int varid, int options_mask, int pixels_per_block),         \
      (ncid, varid, options_mask, pixels_per_block))                                               \
    X(int, nc_def_var_filter,                                                                      \
      (int ncid, int varid, unsigned int id, size_t nparams, const unsigned int* parms),           \
      (ncid, varid, id, nparams, parms))                                                           \
    X(int, nc_inq_var_filter_ids,                                                                  \
      (int ncid, int varid, size_t* nfilters, unsigned int* filterids),                            \
      (ncid, varid, nfilters, filterids))                                                          \
    X(int, nc_inq_var_filter_info,                                                                 \
      (int ncid, int varid, unsigned int id, size_t* nparams, unsigned int* params),               \
      (ncid, varid, id, nparams, params))                                                          \
    X(int, nc_inq_filter_avail, (int ncid, unsigned id), (ncid, id))                               \
    X(int, nc_inq_var_endian, (int ncid, int varid, int* endianp), (ncid, varid, endianp))         \
    X(int, nc_open_mem, (const char* path, int mode, size_t size, void* memory, int* ncidp),       \
      (path, mode, size, memory, ncidp))                                                           \
    X(int, nc_create_mem, (const char* path, int mode, size_t initialsize, int* ncidp),            \
      (path, mode, initialsize, ncidp))                                                            \
    X(int, nc_close_memio, (int ncid, NC_memio* info), (ncid, info))                               \
    X(int, nc_inq_format_extended, (int ncid, int* formatp, int* modep), (ncid, formatp, modep))   \
    X(int, nc_rename_var, (int ncid, int varid, const char* name), (ncid, varid, name))            \
    X(int, nc_rename_dim, (int ncid, int dimid, const char* name), (ncid, dimid, name))            \
    X(int, nc_rename_att, (int ncid, int varid, const char* name, const char* newname),            \
      (ncid, varid, name, newname))                                                                \
    X(int, nc_del_att, (int ncid, int varid, const char* name), (ncid, varid, name))               \
    X(int, nc_def_var_fill, (int ncid, int varid, int no_fill, const void* fill_value),            \
      (ncid, varid, no_fill, fill_value))                                                          \
    X(int, nc_inq_var_fill, (int ncid, int varid, int* no_fill, void* fill_valuep),                \
      (ncid, varid, no_fill, fill_valuep))                                                         \
    X(int, nc_get_att, (int ncid, int varid, const char* name, void* ip), (ncid, varid, name, ip)) \
    X(int, nc_get_vara,                                                                            \
      (int ncid, int varid, const size_t* startp, const size_t* countp, void* ip),                 \
      (ncid, varid, startp, countp, ip))                                                           \
    MORVANE_NETCDF_TYPES(MORVANE_NETCDF_TYPED_CALLS, X)                                            \
    MORVANE_NETCDF_PAR_CALLS(X)

// The parallel flavor's calls (netcdf_par.h).
#if defined(MORVANE_MPI) && MORVANE_MPI == 1
#define MORVANE_NETCDF_PAR_CALLS(X)                                                                \
    X(int, nc_create_par, (const char* path, int cmode, MPI_Comm comm, MPI_Info info, int* ncidp), \
      (path, cmode, comm, info, ncidp))                                                            \
    X(int, nc_open_par, (const char* path, int mode, MPI_Comm comm, MPI_Info info, int* ncidp),    \
      (path, mode, comm, info, ncidp))                                                             \
    X(int, nc_var_par_access, (int ncid, int varid, int par_access), (ncid, varid, par_access))
#else
// MORVANE_NETCDF_CALLS ends with this macro in both flavors, so it has to exist here too: left
// undefined, its name would stay in the expanded declarations and break them. Expanding to nothing
// also keeps MPI_Comm and MPI_Info out of a build that does not include netcdf_par.h. It may be
// defined after the list that names it, because the preprocessor looks names up when the list is
// expanded, not when it is defined; it must only come before the first expansion below.
#define MORVANE_NETCDF_PAR_CALLS(X)
#endif

// netCDF's C type and call suffix of each numeric family.
// clang-format off
#define MORVANE_NETCDF_TYPES(F, X)      \
    F(X, signed char, schar)            \
    F(X, unsigned char, ubyte)          \
    F(X, short, short)                  \
    F(X, unsigned short, ushort)        \
    F(X, int, int)                      \
    F(X, unsigned int, uint)            \
    F(X, long long, longlong)           \
    F(X, unsigned long long, ulonglong) \
    F(X, float, float)                  \
    F(X, double, double)
// clang-format on

// The typed calls of one family.
#define MORVANE_NETCDF_TYPED_CALLS(X, CT, suffix)                                                 \
    X(int, nc_get_vars_##suffix,                                                                  \
      (int ncid, int varid, const size_t* startp, const size_t* countp, const ptrdiff_t* stridep, \
       CT* ip),                                                                                   \
      (ncid, varid, startp, countp, stridep, ip))                                                 \
    X(int, nc_put_vars_##suffix,                                                                  \
      (int ncid, int varid, const size_t* startp, const size_t* countp, const ptrdiff_t* stridep, \
       const CT* op),                                                                             \
      (ncid, varid, startp, countp, stridep, op))                                                 \
    X(int, nc_get_vara_##suffix,                                                                  \
      (int ncid, int varid, const size_t* startp, const size_t* countp, CT* ip),                  \
      (ncid, varid, startp, countp, ip))                                                          \
    X(int, nc_put_vara_##suffix,                                                                  \
      (int ncid, int varid, const size_t* startp, const size_t* countp, const CT* op),            \
      (ncid, varid, startp, countp, op))                                                          \
    X(int, nc_get_att_##suffix, (int ncid, int varid, const char* name, CT* ip),                  \
      (ncid, varid, name, ip))                                                                    \
    X(int, nc_put_att_##suffix,                                                                   \
      (int ncid, int varid, const char* name, nc_type xtype, size_t len, const CT* op),           \
      (ncid, varid, name, xtype, len, op))

// Makes a prototype from one row: nc_close becomes "int nc_close(int ncid);". The parameter list
// brings its own parentheses, which also keep its commas from splitting the macro's arguments. The
// last column is unused here; Netcdf.cpp expands the same rows with a body that forwards it, as in
// "return ::nc_close(ncid);". Since both come from one row, a declaration and its definition
// cannot drift apart.
#define MORVANE_NETCDF_DECLARE(R, name, params, args) R name params;
// Besides the rows written out in full, this declares six typed calls for each of the ten numeric
// families, 60 in all, from nc_get_vars_schar to nc_put_att_double. A wrapper lets go of the lock
// when it returns, so a sequence that must not be interleaved with other threads, such as
// nc_inq_attlen followed by nc_get_att_text into a buffer of that length, needs the caller to hold
// NetcdfLock() around the whole of it. That does not deadlock: the mutex is recursive, so the
// wrappers can lock it again on the same thread.
MORVANE_NETCDF_CALLS(MORVANE_NETCDF_DECLARE)
#undef MORVANE_NETCDF_DECLARE

}  // namespace Morvane
