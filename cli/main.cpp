#include <cstdio>

int main() {
    std::puts("reelbay-cli: not built yet");
    return 1;
}
