-- Vector2, Vector3, Color and Quaternion: copies with arithmetic.

test("Vector3 arithmetic, comparisons and text", function()
  local v = Vector3.New(1, 2, 3) + Vector3.one * 2 - Vector3.New(0, 0, 1) / 1
  expect_eq(v, Vector3.New(3, 4, 4))
  expect_eq(tostring(v), "(3.00, 4.00, 4.00)")
  expect_eq(-Vector3.up, Vector3.New(0, -1, 0))
  expect_eq(2 * Vector3.right, Vector3.New(2, 0, 0))
  expect(Vector3.zero ~= Vector3.one)
  expect(Vector3.zero ~= Vector2.zero, "values of different classes are never equal")
  expect(Vector3.zero ~= GameObject.New("Other"))
  expect_eq(Vector3.New(), Vector3.zero)
  expect_error(function() return Vector3.New(1, 2, 3) + 1 end, "invalid arguments to Vector3.__add!")
  expect_error(function() local w = Vector3.New(); w.x = "a" end, "invalid value for Vector3.x!")
end)

test("Vector3 helpers", function()
  expect_eq(Vector3.Distance(Vector3.zero, Vector3.New(3, 4, 0)), 5.0)
  expect_eq(Vector3.Dot(Vector3.right, Vector3.up), 0.0)
  expect_eq(Vector3.Cross(Vector3.right, Vector3.up), Vector3.forward)
  expect_eq(Vector3.New(0, 3, 4).magnitude, 5.0)
  expect_eq(Vector3.Lerp(Vector3.zero, Vector3.New(10, 0, 0), 0.25), Vector3.New(2.5, 0, 0))
  expect_eq(Vector3.Lerp(Vector3.zero, Vector3.New(10, 0, 0), 2), Vector3.New(10, 0, 0), "t is clamped")
  expect_eq(Vector3.MoveTowards(Vector3.zero, Vector3.New(10, 0, 0), 3), Vector3.New(3, 0, 0))
  local n = Vector3.New(0, 0, 2)
  expect_eq(n:Normalize(), Vector3.forward)
  expect_eq(n, Vector3.forward, "Normalize works in place")
  expect_eq(Vector3.zero.normalized, Vector3.zero)
end)

test("values are copies", function()
  local a = Vector3.New(1, 1, 1)
  local b = a:Clone()
  b.x = 9
  expect_eq(a.x, 1.0)
  local go = GameObject.New("Holder")
  local p = go.transform.position
  p.x = 5
  expect_eq(go.transform.position.x, 0.0, "a read position is a copy")
  go.transform.position = p
  expect_eq(go.transform.position.x, 5.0)
end)

test("Vector2 and Color", function()
  expect_eq(Vector2.New(1, 2) * 2 + Vector2.one, Vector2.New(3, 5))
  expect_eq(Vector2.Distance(Vector2.zero, Vector2.New(3, 4)), 5.0)
  expect_eq(tostring(Color.New(1, 0.5, 0) * 0.5), "RGBA(0.50, 0.25, 0.00, 0.50)")
  expect_eq(Color.white, Color.New(1, 1, 1, 1))
  expect_eq(Color.red * Color.New(0.5, 0.5, 0.5, 1), Color.New(0.5, 0, 0, 1))
  expect_eq(Color.Lerp(Color.black, Color.white, 0.5), Color.New(0.5, 0.5, 0.5, 1))
end)

test("Quaternion rotations", function()
  local v = Quaternion.Euler(0, 90, 0) * Vector3.forward
  expect_eq(string.format("%.2f %.2f", v.x, v.z), "1.00 0.00")
  local q = Quaternion.Euler(0, 45, 0) * Quaternion.Euler(0, 45, 0)
  expect_eq(math.floor(q.eulerAngles.y + 0.5), 90)
  expect_eq(Quaternion.identity * Vector3.up, Vector3.up)
  expect_eq(math.floor(Quaternion.Angle(Quaternion.identity, Quaternion.Euler(0, 30, 0)) + 0.5), 30)
  local r = Quaternion.New()
  r.eulerAngles = Vector3.New(0, 0, 90)
  expect_eq(math.floor(r.eulerAngles.z + 0.5), 90)
end)
