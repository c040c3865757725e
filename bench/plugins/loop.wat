;; Ten million steps of integer arithmetic behind one export without arguments, so that wabt's
;; wasm-interp can run it with --run-all-exports.
(module
  (func $spin (param $n i32) (result i32)
    (local $acc i32)
    (block $done
      (loop $next
        (br_if $done (i32.eqz (local.get $n)))
        (local.set $acc (i32.add (i32.mul (local.get $acc) (i32.const 31)) (local.get $n)))
        (local.set $n (i32.sub (local.get $n) (i32.const 1)))
        (br $next)))
    (local.get $acc))
  (func (export "bench") (result i32) (call $spin (i32.const 10000000))))
