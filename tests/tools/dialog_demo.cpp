// Shows one message dialog with the texts given on the command line and
// prints whether the primary button was chosen.
#include <cstdio>

#include "dialog.h"

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    bool chosen = show_dialog(argv[1], argv[2], argv[3], argv[4]);
    printf("%s\n", chosen ? "true" : "false");
    return 0;
}
