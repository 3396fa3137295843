// Every process writes its row of one file, the first compresses it on
// Close(true), and every process reads the whole file back.
#include <Morvane/NcConverter.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    int rank = 0;
    int size = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    const std::string path = argc > 1 ? argv[1] : "mpi-consumer.nc";
    int bad = 0;
    try {
        Morvane::NcConverter nc;
        nc.CreatePar(path, MPI_COMM_WORLD, MPI_INFO_NULL);
        // One row per process, so rank r owns row r and the writes never overlap.
        nc.DefDim("y", size);
        nc.DefDim("x", 8);
        nc.DefVar("v", Morvane::NcConverter::NcType::INT, {"y", "x"});
        nc.EndDef();
        nc.VarParAccess("v", true);
        nc.PutVaraInt("v", {rank, 0}, {1, 8}, std::vector<std::int32_t>(8, rank));
        nc.Close(true);
        nc.OpenPar(path, MPI_COMM_WORLD, MPI_INFO_NULL);
        const std::vector<std::int32_t> all = nc.GetVaraInt(0, {0, 0}, {size, 8});
        // The flat index divided by 8 gives the row, and a row holds its writer's rank: value 17
        // lies in row 2 and must be 2.
        for (std::size_t i = 0; i < all.size(); ++i) bad += all[i] != static_cast<int>(i / 8);
        nc.Close(false);
    } catch (const Morvane::NcException& e) {
        std::printf("%s\n", e.ToString().c_str());
        // A failure still leads to the reduction below, which every process must enter.
        bad = 1;
    }
    int total = 0;
    // The sum arrives on rank 0 only. Other ranks keep total at 0, so rank 0 alone carries a
    // failure into its exit code.
    MPI_Reduce(&bad, &total, 1, MPI_INT, MPI_SUM, 0, MPI_COMM_WORLD);
    if (rank == 0 && total == 0) std::printf("mpi consumer ok %d\n", size);
    MPI_Finalize();
    return total == 0 ? 0 : 1;
}
