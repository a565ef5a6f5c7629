// The processor features that pick the faster builds of the decoders and the checksum. The
// processor is asked on first use and the answer kept for the process, so a program that
// decodes nothing never asks (each question is a slow instruction in a virtual machine).
#pragma once

namespace decoders::cpu {

bool HasAvx2();  // AVX2, with the system keeping its registers
bool HasBmi();
bool HasBmi2();
bool HasPopcnt();
bool HasLzcnt();
bool HasMovbe();

}  // namespace decoders::cpu
