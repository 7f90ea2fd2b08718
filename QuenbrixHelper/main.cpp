#include <cstring>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--selftest") == 0) {
        std::puts("no checks yet");
        return 0;
    }
    return 0;
}
