// Run by tests/plugin_test.cpp with HDF5_PLUGIN_PATH pointing at the HDF5
// filter plugins that scripts/install-deps.sh unpacks: HDF5 reads that path
// when the process first uses it, so the round trip needs a process of its
// own. Writes FILE with a bzip2 (307) and a blosc (32001) variable through
// the library, reads both back and prints "ok", or what differs.
//   morvane_plugin_roundtrip FILE
#include <Morvane/NcConverter.h>

#include <dlfcn.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

using Morvane::NcConverter;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: morvane_plugin_roundtrip FILE\n";
        return 2;
    }
    const std::string path = argv[1];
    // blosc keeps a context for the life of the process (the filter calls
    // blosc_init and never blosc_destroy); HDF5 unloads its plugins at exit,
    // and blosc with them, taking the only pointer to it, which LeakSanitizer
    // then reports as a leak. Kept loaded, the pointer stays where it looks.
    dlopen("libblosc.so.1", RTLD_NOW | RTLD_NODELETE);
    std::vector<std::int32_t> values(std::size_t{64} * 64);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int32_t>(i % 97);
    std::string wrong;
    try {
        {
            NcConverter nc;
            nc.Create(path);
            for (const std::uint32_t id : {307U, 32001U}) {
                if (!nc.FilterAvailable(id)) wrong += "filter " + std::to_string(id) + " missing; ";
            }
            nc.DefDim("y", 64);
            nc.DefDim("x", 64);
            nc.DefVar("bzip2", NcConverter::NcType::INT, {"y", "x"});
            nc.DefVarFilter("bzip2", 307, {9});
            nc.DefVar("blosc", NcConverter::NcType::INT, {"y", "x"});
            nc.DefVarFilter("blosc", 32001, {});
            nc.EndDef();
            nc.PutVaraInt("bzip2", {0, 0}, {64, 64}, values);
            nc.PutVaraInt("blosc", {0, 0}, {64, 64}, values);
            nc.Close(false);
        }
        NcConverter nc;
        nc.Open(path);
        for (const char* name : {"bzip2", "blosc"}) {
            const std::int32_t v = nc.InqVarId(name);
            if (nc.GetVaraInt(v, {0, 0}, {64, 64}) != values)
                wrong += std::string(name) + " values; ";
            const auto filters = nc.InqVarFilters(v);
            if (filters.size() != 1) wrong += std::string(name) + " filters; ";
        }
        const auto bzip2 = nc.InqVarFilters(nc.InqVarId("bzip2"));
        if (bzip2.empty() || bzip2[0].id != 307 || bzip2[0].params != std::vector<std::uint32_t>{9})
            wrong += "bzip2 is not 307 with level 9; ";
    } catch (const Morvane::NcException& e) {
        wrong += e.ToString();
    }
    std::cout << (wrong.empty() ? std::string("ok") : wrong) << "\n";
    return wrong.empty() ? 0 : 1;
}
