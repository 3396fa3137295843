// The library at work: write a small netCDF-4 file, close it with
// recompression, then open it again and print what it holds.
//
//   morvane_example [path]        (default: morvane-example.nc)
#include <Morvane/NcConverter.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

using Morvane::NcConverter;
using Morvane::NcException;

namespace {

// Builds a small file in define mode, fills it, then reads it back through a second converter.
// Dimensions, variables and attributes are declared before EndDef, and values follow it. Write
// ends with Close(true), so Read opens the finished, recompressed file. Read finds its way by
// number alone: attribute, variable and dimension ids lead to names, types and lengths, and the
// lengths become the section to fetch. main runs the two in that order and turns an exception into
// exit status 1.
void Write(const std::string& path) {
    NcConverter nc;
    nc.Create(path);
    nc.DefDim("time", 0);  // unlimited
    nc.DefDim("y", 3);
    nc.DefDim("x", 4);
    nc.DefVar("temperature", NcConverter::NcType::SHORT, {"time", "y", "x"});
    nc.DefVar("station", NcConverter::NcType::INT, {"x"});
    nc.DefVar("elevation", NcConverter::NcType::FLOAT, {"y", "x"});
    nc.PutAttText("temperature", "units", "0.1 degC");
    nc.PutAttDouble("temperature", "valid_range", {-500.0, 500.0});
    nc.PutAttShort("temperature", "_FillValue", {-32768});
    nc.PutAttText(NcConverter::NcGlobal, "title", "Morvane example: température");
    nc.PutAttInt(NcConverter::NcGlobal, "run", {1});
    nc.PutAttText("elevation", "units", "m");
    nc.EndDef();

    // Start and count have one entry per dimension, and the counts multiply to the number of
    // values passed, here 4.
    nc.PutVaraInt("station", {0}, {4}, {101, 102, 103, 104});
    std::vector<float> elevation(12);
    for (std::size_t i = 0; i < elevation.size(); ++i) {
        // Runs from 120.5 to 123.25 in quarter steps, which a float holds exactly, so the values
        // read back unchanged.
        elevation[i] = 120.5F + 0.25F * static_cast<float>(i);
    }
    nc.PutVaraFloat("elevation", {0, 0}, {3, 4}, elevation);
    for (std::int32_t t = 0; t < 2; ++t) {  // one record at a time
        std::vector<std::int16_t> rec(12);
        for (std::size_t i = 0; i < rec.size(); ++i) {
            // With t = 1 and i = 11 this stores 111, which the units attribute makes 11.1 degC.
            rec[i] = static_cast<std::int16_t>(t * 100 + static_cast<std::int32_t>(i));
        }
        // One step of time by the whole 3 x 4 grid is 12 values. Writing at index t extends the
        // unlimited dimension, so it ends with length 2.
        nc.PutVaraShort("temperature", {t, 0, 0}, {1, 3, 4}, rec);
    }
    nc.Sync();
    nc.Close(true);  // close, then deflate with nccopy -d9
    std::cout << "wrote " << path << " (3 variables, 2 records) and compressed it with "
              << nc.NcCopyPath << " -" << nc.DeflationLevel << "\n\n";
}

void Read(const std::string& path) {
    NcConverter nc;
    nc.Open(path);
    std::cout << "opened " << path << "\n";
    std::cout << "  global attributes:\n";
    for (std::int32_t a = 0; a < nc.InqGlobalAttCount(); ++a) {
        const std::string name = nc.InqGlobalAttName(a);
        std::cout << "    " << name << " = ";
        // Type 2 is netCDF's NC_CHAR, so text is printed in quotes and anything else is read as an
        // integer, with -1 as the variable id for global attributes.
        if (nc.InqGlobalAttType(name) == 2) {
            std::cout << '"' << nc.GetGlobalAttString(name) << "\"\n";
        } else {
            std::cout << nc.GetVarAttInt(-1, name) << "\n";
        }
    }
    for (std::int32_t v = 0; v < nc.InqVarCount(); ++v) {
        std::cout << "  variable " << v << ": " << nc.InqVarName(v) << " (type " << nc.InqVarType(v)
                  << ") over";
        std::vector<std::int32_t> start;
        std::vector<std::int32_t> count;
        // Collects a section that covers the whole variable: temperature gets start 0 0 0 and
        // count 2 3 4, hence 24 values.
        for (std::int32_t d = 0; d < nc.InqVarDimCount(v); ++d) {
            const std::int32_t dimid = nc.InqVarDimIds(v, d);
            std::cout << ' ' << nc.InqDimName(dimid) << '=' << nc.InqDimLen(dimid);
            start.push_back(0);
            count.push_back(nc.InqDimLen(dimid));
        }
        std::cout << "\n";
        for (std::int32_t a = 0; a < nc.InqVarAttCount(v); ++a) {
            const std::string name = nc.InqVarAttName(v, a);
            std::cout << "    " << name << " =";
            if (nc.InqVarAttType(v, name) == 2) {
                std::cout << " \"" << nc.GetVarAttString(v, name) << "\"";
            } else {
                // Reading as double lets one loop print numeric attributes of different types,
                // such as the double valid_range and the short _FillValue.
                for (double x : nc.GetVarAttDoubleArray(v, name)) std::cout << ' ' << x;
            }
            std::cout << "\n";
        }
        std::cout << "    data:";
        // Only float data needs its own read; the short and int variables both fit an int32.
        if (nc.InqVarType(v) == static_cast<std::int32_t>(NcConverter::NcType::FLOAT)) {
            for (float x : nc.GetVaraFloat(v, start, count)) std::cout << ' ' << x;
        } else {
            for (std::int32_t x : nc.GetVaraInt(v, start, count)) std::cout << ' ' << x;
        }
        std::cout << "\n";
    }
    nc.Close(false);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "morvane-example.nc";
    try {
        Write(path);
        Read(path);
    } catch (const NcException& e) {
        std::cerr << e.Report() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
