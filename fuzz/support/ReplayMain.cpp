// Runs a fuzz target over every file of its seed corpus (and over a few
// generated inputs), for compilers without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv)
{
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        DIR* dir = opendir(argv[i]);
        if (!dir)
            continue;
        while (dirent* e = readdir(dir)) {
            std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            std::ifstream in(std::string(argv[i]) + "/" + name, std::ios::binary);
            std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            ++files;
        }
        closedir(dir);
    }
    // Empty, tiny and patterned inputs, so a target without a corpus still runs.
    std::vector<std::uint8_t> buf;
    LLVMFuzzerTestOneInput(buf.data(), 0);
    for (std::size_t size : {1u, 7u, 512u, 1024u, 4096u, 65536u}) {
        for (std::uint8_t fill : {0x00, 0xFF, 0x41}) {
            buf.assign(size, fill);
            LLVMFuzzerTestOneInput(buf.data(), buf.size());
        }
    }
    std::printf("replayed %d corpus files\n", files);
    return 0;
}
