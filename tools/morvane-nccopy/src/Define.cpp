/*
 * Recreates the input's types, dimensions, variables, attributes and groups in an output still in
 * define mode, and returns one Var per variable for the data copy to work from. A single Definer
 * walks the group tree depth first and maps input ids to output ids as it goes. Later steps look
 * up what earlier ones mapped, so types and dimensions come before the variables that use them,
 * and a group before its subgroups. No variable data moves here, and the caller ends define mode.
 */
#include "Define.h"

#include "Copy.h"
#include "Storage.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace mvcopy {
namespace {

// The value netCDF's reads give where a NOFILL variable holds nothing: its
// type's default fill, whatever its _FillValue (zeros for user types).
void NoFillValue(nc_type type, std::vector<unsigned char>& fill) {
    // Zeros stay wherever the switch puts nothing, which covers the user types.
    std::fill(fill.begin(), fill.end(), 0);
    // The casts matter: `put` copies as many bytes as its argument is wide, and only if that is
    // the element size. NC_FILL_SHORT passed uncast would be an int of 4 bytes, fail against a
    // 2-byte element and leave zeros.
    const auto put = [&fill](auto value) {
        if (sizeof value == fill.size()) std::memcpy(fill.data(), &value, sizeof value);
    };
    switch (type) {
        case NC_BYTE:
            put(static_cast<signed char>(NC_FILL_BYTE));
            break;
        case NC_CHAR:
            put(static_cast<char>(NC_FILL_CHAR));
            break;
        case NC_SHORT:
            put(static_cast<short>(NC_FILL_SHORT));
            break;
        case NC_INT:
            put(static_cast<int>(NC_FILL_INT));
            break;
        case NC_FLOAT:
            put(static_cast<float>(NC_FILL_FLOAT));
            break;
        case NC_DOUBLE:
            put(static_cast<double>(NC_FILL_DOUBLE));
            break;
        case NC_UBYTE:
            put(static_cast<unsigned char>(NC_FILL_UBYTE));
            break;
        case NC_USHORT:
            put(static_cast<unsigned short>(NC_FILL_USHORT));
            break;
        case NC_UINT:
            put(static_cast<unsigned int>(NC_FILL_UINT));
            break;
        case NC_INT64:
            put(static_cast<long long>(NC_FILL_INT64));
            break;
        case NC_UINT64:
            put(static_cast<unsigned long long>(NC_FILL_UINT64));
            break;
        default:
            break;
    }
}

// Holds the id maps for one whole copy. `held_` is a reference, so the extents must outlive the
// object.
class Definer {
public:
    Definer(int format, int level, bool shuffle, const HeldExtents& held)
        : netcdf4_(format == NC_FORMAT_NETCDF4 || format == NC_FORMAT_NETCDF4_CLASSIC),
          level_(level),
          shuffle_(shuffle),
          held_(held) {}

    void CopyGroup(int inGrp, int outGrp) {
        // Types go in the order TypeIds gives: one built on another user type needs that one
        // mapped already, or OutType throws.
        for (int t : TypeIds(inGrp)) CopyType(inGrp, t, outGrp);

        const std::vector<int> unlim = UnlimitedIds(inGrp);
        for (int d : DimIds(inGrp)) {
            const std::string name = DimName(inGrp, d);
            std::size_t len = 0;
            Nc(nc_inq_dimlen(inGrp, d, &len), "nc_inq_dimlen");
            const bool isUnlim = std::find(unlim.begin(), unlim.end(), d) != unlim.end();
            int made = 0;
            // An unlimited dimension is defined as such and not by its present length, so the
            // output can still grow along it.
            Nc(nc_def_dim(outGrp, name.c_str(), isUnlim ? NC_UNLIMITED : len, &made), name);
            dims_[d] = made;
            if (isUnlim) unlimited_.insert(d);
        }

        for (int v : VarIds(inGrp)) CopyVar(inGrp, v, outGrp);

        int ngatts = 0;
        Nc(nc_inq_varnatts(inGrp, NC_GLOBAL, &ngatts), "nc_inq_varnatts");
        CopyAtts(inGrp, NC_GLOBAL, outGrp, NC_GLOBAL, ngatts);

        // Subgroups come last because their variables may use dimensions and types of the
        // enclosing groups. NetCDF-4 ids are unique across the file, so the same flat maps serve
        // every level.
        for (int g : GroupIds(inGrp)) {
            const std::string name = GroupName(g);
            int made = 0;
            Nc(nc_def_grp(outGrp, name.c_str(), &made), name);
            CopyGroup(g, made);
        }
    }

    std::vector<Var> vars;

private:
    // Atomic types have the same id in every file; a user type's id is looked up among those
    // CopyType has made.
    nc_type OutType(nc_type t) const {
        if (t <= NC_MAX_ATOMIC_TYPE) return t;
        const auto it = types_.find(t);
        if (it == types_.end()) throw CopyError("type " + std::to_string(t) + " not defined");
        return it->second;
    }

    // True when an element in memory holds pointers to data outside itself. Compounds are searched
    // field by field, so a compound inside a compound with a string field counts; enums and opaque
    // types do not.
    static bool HasVarLength(int grp, nc_type t) {
        if (t == NC_STRING) return true;
        if (t <= NC_MAX_ATOMIC_TYPE) return false;
        int cls = 0;
        std::size_t nfields = 0;
        Nc(nc_inq_user_type(grp, t, nullptr, nullptr, nullptr, &nfields, &cls), "nc_inq_user_type");
        if (cls == NC_VLEN) return true;
        if (cls != NC_COMPOUND) return false;
        for (std::size_t f = 0; f < nfields; ++f) {
            nc_type ft = 0;
            Nc(nc_inq_compound_fieldtype(grp, t, static_cast<int>(f), &ft),
               "nc_inq_compound_fieldtype");
            if (HasVarLength(grp, ft)) return true;
        }
        return false;
    }

    void CopyType(int inGrp, nc_type t, int outGrp) {
        const std::string name = TypeName(inGrp, t);
        std::size_t size = 0;
        nc_type base = 0;
        std::size_t nfields = 0;
        int cls = 0;
        Nc(nc_inq_user_type(inGrp, t, nullptr, &size, &base, &nfields, &cls), "nc_inq_user_type");
        nc_type made = 0;
        switch (cls) {
            case NC_OPAQUE:
                Nc(nc_def_opaque(outGrp, size, name.c_str(), &made), name);
                break;
            case NC_VLEN:
                Nc(nc_def_vlen(outGrp, name.c_str(), OutType(base), &made), name);
                break;
            case NC_ENUM: {
                Nc(nc_def_enum(outGrp, OutType(base), name.c_str(), &made), name);
                // Room for a value of the widest integer type, 8 bytes; the bytes pass from one
                // file to the other uninterpreted.
                unsigned char value[16] = {0};
                for (std::size_t i = 0; i < nfields; ++i) {
                    char* member = NameStorage();
                    Nc(nc_inq_enum_member(inGrp, t, static_cast<int>(i), member, value),
                       "nc_inq_enum_member");
                    member[NC_MAX_NAME] = '\0';
                    const std::string m = member;
                    Nc(nc_insert_enum(outGrp, made, m.c_str(), value), m);
                }
                break;
            }
            case NC_COMPOUND: {
                // Size and offsets are kept as the input gives them, padding included, because the
                // data copy reads elements into a buffer and writes that same buffer out. Fields
                // at 0 and 8 in a 16-byte type must stay there.
                Nc(nc_def_compound(outGrp, size, name.c_str(), &made), name);
                for (std::size_t i = 0; i < nfields; ++i) {
                    char* field = NameStorage();
                    std::size_t offset = 0;
                    nc_type ft = 0;
                    int ndims = 0;
                    int dims[NC_MAX_VAR_DIMS] = {0};
                    Nc(nc_inq_compound_field(inGrp, t, static_cast<int>(i), field, &offset, &ft,
                                             &ndims, dims),
                       "nc_inq_compound_field");
                    field[NC_MAX_NAME] = '\0';
                    const std::string f = field;
                    if (ndims > 0) {
                        Nc(nc_insert_array_compound(outGrp, made, f.c_str(), offset, OutType(ft),
                                                    ndims, dims),
                           f);
                    } else {
                        Nc(nc_insert_compound(outGrp, made, f.c_str(), offset, OutType(ft)), f);
                    }
                }
                break;
            }
            default:
                throw CopyError("type " + name + " of unknown class");
        }
        // Recorded only once the type is complete, for OutType to find.
        types_[t] = made;
    }

    static void CopyAtts(int inGrp, int inVar, int outGrp, int outVar, int natts) {
        for (int a = 0; a < natts; ++a) {
            const std::string name = AttName(inGrp, inVar, a);
            Nc(nc_copy_att(inGrp, inVar, name.c_str(), outGrp, outVar), "attribute " + Shown(name));
        }
    }

    // Defines one variable and fills its Var: shape and held extent first, then the fill value,
    // then the storage settings.
    void CopyVar(int inGrp, int v, int outGrp) {
        Var var;
        var.name = VarName(inGrp, v);
        const std::string& name = var.name;
        int ndims = 0;
        int dimIds[NC_MAX_VAR_DIMS] = {0};
        int natts = 0;
        Nc(nc_inq_var(inGrp, v, nullptr, &var.type, &ndims, dimIds, &natts), name);
        var.inGrp = inGrp;
        var.inVar = v;
        var.outGrp = outGrp;
        Nc(nc_inq_type(inGrp, var.type, nullptr, &var.elemSize), name);
        var.varLength = HasVarLength(inGrp, var.type);
        int outDims[NC_MAX_VAR_DIMS] = {0};
        for (int d = 0; d < ndims; ++d) {
            std::size_t len = 0;
            Nc(nc_inq_dimlen(inGrp, dimIds[d], &len), name);
            // `lens` is the full shape, while `held` may be shorter along an unlimited dimension.
            // If another variable took the dimension to 10 records and this one has 6, `lens` is
            // 10 and `held` is 6.
            var.lens.push_back(len);
            const auto it = dims_.find(dimIds[d]);
            if (it == dims_.end()) throw CopyError(name + ": dimension not defined");
            outDims[d] = it->second;
            var.unlimited = var.unlimited || unlimited_.count(dimIds[d]) != 0;
        }
        const auto held = held_.find({inGrp, v});
        // No entry means a netCDF-3 input or a variable without unlimited dimensions; the whole
        // shape then counts as held.
        var.held = held != held_.end() ? held->second : var.lens;
        // Variable-length elements get no fill value, as the data copy writes only what the input
        // holds of them.
        if (!var.varLength) {
            // netCDF's fill value (the variable's own or the type's default),
            // which its reads give past what the input holds.
            var.fill.assign(var.elemSize, 0);
            int noFill = 0;
            Nc(nc_inq_var_fill(inGrp, v, &noFill, var.fill.data()), name);
            // netCDF tells a NOFILL variable's fill value to no one, but its
            // reads still give it.
            if (noFill != 0) NoFillValue(var.type, var.fill);
            var.noFill = noFill != 0 && netcdf4_;
        }
        Nc(nc_def_var(outGrp, name.c_str(), OutType(var.type), ndims, outDims, &var.outVar), name);
        CopyAtts(inGrp, v, outGrp, var.outVar, natts);

        InputStorage in;
        in.netcdf4 = netcdf4_;
        in.elemSize = var.elemSize;
        in.ndims = static_cast<std::size_t>(ndims);
        in.unlimited = var.unlimited;
        in.varLength = var.varLength;
        // A scalar has no chunks, and a netCDF-3 file has neither chunks nor checksums, so `in`
        // keeps its defaults for them.
        if (netcdf4_ && ndims > 0) {
            int storage = NC_CONTIGUOUS;
            // Sized beforehand, as netCDF writes one chunk length per dimension into it.
            in.chunks.resize(in.ndims);
            Nc(nc_inq_var_chunking(inGrp, v, &storage, in.chunks.data()), name);
            in.chunked = storage == NC_CHUNKED;
            int fletcher = 0;
            Nc(nc_inq_var_fletcher32(inGrp, v, &fletcher), name);
            in.fletcher32 = fletcher != 0;
        }
        // Any layout other than the two tested below leaves the choice to netCDF.
        const OutputStorage out = StorageFor(in, level_, shuffle_);
        if (out.layout == OutputStorage::Layout::Chunked) {
            Nc(nc_def_var_chunking(outGrp, var.outVar, NC_CHUNKED, out.chunks.data()), name);
        } else if (out.layout == OutputStorage::Layout::Contiguous) {
            Nc(nc_def_var_chunking(outGrp, var.outVar, NC_CONTIGUOUS, nullptr), name);
        }
        // Shuffle is set only together with deflate; at level 0 neither filter is added.
        if (out.level > 0) {
            Nc(nc_def_var_deflate(outGrp, var.outVar, out.shuffle ? 1 : 0, 1, out.level), name);
        }
        if (out.fletcher32) Nc(nc_def_var_fletcher32(outGrp, var.outVar, NC_FLETCHER32), name);
        // Taken from the storage chosen, not from the level asked for, because these flags decide
        // whether the data copy writes the variable's chunks itself or leaves it to netCDF.
        var.deflate = out.level > 0;
        var.fletcher32 = out.fletcher32;
        if (netcdf4_) {
            int endian = NC_ENDIAN_NATIVE;
            Nc(nc_inq_var_endian(inGrp, v, &endian), name);
            // Only an explicit byte order is carried over, so a big-endian variable stays
            // big-endian.
            if (endian != NC_ENDIAN_NATIVE) Nc(nc_def_var_endian(outGrp, var.outVar, endian), name);
        }
        // Has to stay last: `name` refers into `var`, and the move empties it.
        vars.push_back(std::move(var));
    }

    bool netcdf4_;
    int level_;
    bool shuffle_;
    const HeldExtents& held_;
    // Both maps go from input id to output id.
    std::map<nc_type, nc_type> types_;
    std::map<int, int> dims_;
    std::set<int> unlimited_;
};

}  // namespace

// The variables come back with a group's own ahead of those of its subgroups. Their ids belong to
// the two open files and mean nothing once these are closed.
std::vector<Var> DefineCopy(int in, int format, int out, int level, bool shuffle,
                            const HeldExtents& held) {
    Definer d(format, level, shuffle, held);
    d.CopyGroup(in, out);
    // The move is spelled out because a member of a local object would otherwise be copied on
    // return.
    return std::move(d.vars);
}

}  // namespace mvcopy
