// Every header of bbsdata/ includes this: a library below bbsdata/ in the layer
// order (see DEVELOPERS.md) that includes one fails to build, as it would
// fail to link.
#if defined(KORVANTE_MAY_USE) && !(KORVANTE_MAY_USE & 0x02)
#error "bbsdata/ lies above this layer"
#endif
