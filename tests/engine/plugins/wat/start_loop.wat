(module
  (memory (export "memory") 1)
  (func $spin (loop $l (br $l)))
  (start $spin)
  (func (export "tdq_alloc") (param i32) (result i32) (i32.const 16))
  (func (export "tdq_run") (param i32 i32 i32 i32) (result i64) (i64.const 0)))
