#pragma once

// The scripts' side of 2D physics that needs the managed runtime: the Collision2D objects handed
// to OnCollisionEnter2D, OnCollisionStay2D and OnCollisionExit2D.
namespace Physics2DScripting
{
// Gives the 2D physics module the maker of the scripts' Collision2D objects (`MakeCollision2D`).
void Install();
} // namespace Physics2DScripting
