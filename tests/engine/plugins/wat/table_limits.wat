;; Grows its table past the run's 100,000 elements (refused), then to exactly 100,000 (granted):
;; answers an empty text when both come out so, an error code otherwise.
(module
  (memory (export "memory") 1)
  (table $t 10 funcref)
  (func (export "tdq_alloc") (param i32) (result i32) (i32.const 1024))
  (func (export "tdq_run") (param i32 i32 i32 i32) (result i64)
    (if (i32.ne (table.grow $t (ref.null func) (i32.const 99991)) (i32.const -1)) (then (return (i64.const -2))))
    (if (i32.ne (table.grow $t (ref.null func) (i32.const 99990)) (i32.const 10)) (then (return (i64.const -3))))
    (i64.const 0)))
