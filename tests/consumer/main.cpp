/*
 * Writes a small variable and a global title, then reads both back through the same converter
 * after closing and reopening the file. The success path lies in the catch block, because the last
 * call, made with no file held, has to throw.
 */
#include <Morvane/NcConverter.h>
#include <Morvane/Version.h>

#include <iostream>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    Morvane::NcConverter nc;
    nc.Create(argv[1]);
    nc.DefDim("x", 3);
    nc.DefVar("v", Morvane::NcConverter::NcType::INT, {"x"});
    nc.PutAttText(Morvane::NcConverter::NcGlobal, "title", "consumer");
    nc.EndDef();
    nc.PutVaraInt("v", {0}, {3}, {7, 8, 9});
    nc.Close(false);
    nc.Open(argv[1]);
    const auto values = nc.GetVaraInt(0, {0}, {3});
    const std::string title = nc.GetGlobalAttString("title");
    nc.Close(false);
    try {
        nc.InqDimName(0);  // no file held: netCDF refuses
    } catch (const Morvane::NcException& e) {
        std::cout << "consumer ok " << sizeof(void*) * 8 << " " << values[2] << " " << title << " "
                  << MORVANE_VERSION << " " << e.Func() << "\n";
        return values == std::vector<std::int32_t>{7, 8, 9} ? 0 : 1;
    }
    // Reached only when InqDimName returned without throwing.
    return 1;
}
