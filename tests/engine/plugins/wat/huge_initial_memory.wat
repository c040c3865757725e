;; Declares a gigabyte of memory at the start and touches only its last byte, which is the answer.
(module
  (memory (export "memory") 16384)
  (func (export "tdq_alloc") (param i32) (result i32) (i32.const 16))
  (func (export "tdq_run") (param i32 i32 i32 i32) (result i64)
    (i32.store8 (i32.const 1073741823) (i32.const 0x41))
    (i64.const 0x13FFFFFFF)))
