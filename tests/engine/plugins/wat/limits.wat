;; Limits at their edges, the mode picked by the first byte of the parameters: 'g' grows memory by
;; the digit that follows and touches its last byte, then asks for one page more; 'f' counts down
;; from the 32-bit number in bytes 1 to 4.
(module
  (memory (export "memory") 1 8)
  (global $next (mut i32) (i32.const 1024))
  (func (export "tdq_alloc") (param $n i32) (result i32)
    (local $at i32)
    (local.set $at (global.get $next))
    (global.set $next (i32.add (global.get $next) (local.get $n)))
    (local.get $at))
  (func (export "tdq_run") (param i32 i32) (param $p i32) (param i32) (result i64)
    (local $mode i32) (local $n i32)
    (local.set $mode (i32.load8_u (local.get $p)))
    (if (i32.eq (local.get $mode) (i32.const 103))
      (then
        ;; -3: the growth was refused; -4: the page past it was granted
        (if (i32.eq (memory.grow (i32.sub (i32.load8_u offset=1 (local.get $p)) (i32.const 48))) (i32.const -1))
          (then (return (i64.const -3))))
        (i32.store8 (i32.sub (i32.mul (memory.size) (i32.const 65536)) (i32.const 1)) (i32.const 7))
        (if (i32.ne (memory.grow (i32.const 1)) (i32.const -1)) (then (return (i64.const -4))))
        (return (i64.const 0))))
    (if (i32.eq (local.get $mode) (i32.const 102))
      (then
        (local.set $n (i32.load offset=1 (local.get $p)))
        (block $done
          (loop $l
            (br_if $done (i32.eqz (local.get $n)))
            (local.set $n (i32.sub (local.get $n) (i32.const 1)))
            (br $l)))
        (return (i64.const 0))))
    (i64.const -1)))
