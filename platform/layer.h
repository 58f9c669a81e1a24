// Every header of platform/ includes this: a library below platform/ in the layer
// order (see DEVELOPERS.md) that includes one fails to build, as it would
// fail to link.
#if defined(KORVANTE_MAY_USE) && !(KORVANTE_MAY_USE & 0x01)
#error "platform/ lies above this layer"
#endif
