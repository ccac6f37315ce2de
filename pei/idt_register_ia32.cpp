/*
 * Reads the IDT register with one SIDT into caller-provided scratch.
 */
#include "pei/idt_register.h"

void StoreIdtRegister(uint8_t (&scratch)[kIdtrSize]) { __asm__ volatile("sidt %0" : "=m"(scratch)); }
