// A small library the tests load: stamped with a version, one export.
extern "C" int QnStampedModuleAnswer() { return 42; }
