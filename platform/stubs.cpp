// Routines that exist in the images but that no command or caller reaches.
#include "platform/rct.h"
#include "platform/stubs.h"
#include "platform/util.h"

int stub_return_fail_a() { return -1; }
int stub_return_fail_b() { return -1; }
int stub_return_fail_c() { return -1; }

int stub_return_fail_d() { return -1; }
int stub_return_fail_e() { return -1; }
int stub_return_fail_f() { return -1; }
void stub_void() {}

int stub_return_fail_clear(uint32_t, uint32_t* out)
{
    *out = 0;
    return -1;
}

uint32_t stub_return_null() { return 0; }

int stub_query_version()
{
    uint32_t a, b, c;
    get_version_triple(&a, &b, &c);
    return 0;
}

