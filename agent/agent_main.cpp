// TABRUN: the console agent's entry point.
#include <cstdio>

int main()
{
    std::fputs("TABRUN: not built yet\n", stderr);
    return 255;
}
