// The bootloader's routines that nothing reaches (stubs.cpp).
#pragma once

#include <cstdint>

int stub_return_fail_a();
int stub_return_fail_b();
int stub_return_fail_c();
int stub_return_fail_d();
int stub_return_fail_e();
int stub_return_fail_f();
void stub_void();
int stub_return_fail_clear(uint32_t unused, uint32_t* out);
uint32_t stub_return_null();
int stub_query_version();
