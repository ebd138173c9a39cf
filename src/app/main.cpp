#include "app/assembly.h"

int main() { talvex::app::app_main(); }
