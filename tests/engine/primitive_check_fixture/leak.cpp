// Not built: the primitive-call check must find both calls below.
void Leak(const short *a, short *b) { (void)QUARIX_EC_CALL(DspCopyI16, a, b, 32); }
void LeakThroughTable(const short *a, short *b) { (void)DspDispatchTable.DspCopyI16[DspCpuVariant](a, b, 32); }
